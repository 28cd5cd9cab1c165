/*
** The thread runtime of a deal tree.
**
** A deal tree (a top deal, its child deals and theirs) may parse its
** children and run its cash flows on POSIX worker threads. One thread
** control block (CMOTH_CTRL) serves the whole tree: the thread limits, a
** fixed set of per-thread environment blocks (CMOTH_ENV), two
** thread-specific keys, and every mutex, condition variable and counting
** lock (THLOCK) that the threads share. A worker works on its own copy of
** the shared environment, its own error block, calculator records and
** assumptions copy; engine code reaches them through the getters below.
**
** Ownership: the control block belongs to the deal that made it (the top
** deal) and is released by cm_thread_free_cmoth_ctrlp, with its
** environment blocks, their error blocks, environment copies and
** size-class tables. Child deals carry the same pointer and never free it.
** The thread fields of every deal record are made by
** cm_init_cmop_with_thread and released by cm_free_cmop_with_thread.
**
** Every access to a deal's error block, environment, calculator records
** and assumptions first tests, inline, that the deal has a control block
** whose cmoth_ctrl_active is not 0 (cm_thread_on), and only then calls the
** getter; otherwise it takes the deal's own member (the CM_*P macros).
**
** Lock order, outermost first; a thread never waits for a lock above one it
** holds (a block's THLOCK is taken without waiting, or first by a worker):
**   1. a deal's cmo_thlock, a parent's before its child's; one taken under
**      a lock below it is put in transit (cmoth_thlock_take_in_transit);
**   2. a deal's cmo_child_thlock, then cmoth_tree_thlock or
**      cmoth_recursive_block_mutex (never both), then cmoth_chpars_thlock;
**   3. a deal's cmo_poolscf_mutex (pool-worker hand-out and completion);
**   4. cmoth_hook_thlock (host callbacks, the first failure's record). A
**      deal's run calls host callbacks under its deal's lock (a child run
**      for a SAMEAS payment, its traces), so a deal's lock is never awaited
**      under this one: code that a host callback can reach (a tranche's
**      credit support read from its referenced deal) takes it through
**      cm_thread_get_deal_thlock, which lets the hook lock go while it waits;
**   5. the loader mutexes of the shared environment and the other plain mutexes, innermost: a deal's cmo_users_mutex,
**      a child's cmo_childcf_mutex and cmoth_childcf_mutex (never together; blocks are only tried under the latter).
** A loader that raises under its mutex records the failure under the hook
** lock: it lets its mutex go while it waits for the hook lock and takes it
** again after, so that a host callback that holds the hook lock and loads
** the same part never deadlocks with it.
*/
#ifndef CMOTHREAD_H
#define CMOTHREAD_H

#include <pthread.h>

#include <cstdint>

#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_thlock.h"

struct CMO;
struct CMOENV;
struct CMOERR;
struct MB;
struct CFASSUM;
struct DEALREF;
struct POOL_INFO;

/* Values of cmoth_ctrl_active. */
enum { CMOTH_OFF = 0, CMOTH_PARSING = 1, CMOTH_CFRUN = 2 };

/* Size classes of the per-thread memory. */
enum { CMOTH_N_MEMTYPES = 14, CMOTH_MEMTYPE_OTHER = 13 };

/* Raw limits of 10000 and more turn the automatic limits off; no limit
** exceeds 1000. */
enum { CMOTH_LIMIT_MANUAL = 10000, CMOTH_LIMIT_MAX = 1000 };

/* Traverse-recursion slots of a shared environment. */
enum { CMOTH_N_RECURSION_SLOTS = 10 };

/* ---- Per-thread memory (size classes) ---- */

typedef struct CMOTH_MEM_NODE {
    struct CMOTH_MEM_NODE *cmoth_memn_next;
    void **cmoth_memn_vect; /* capacity block pointers: full, empty or none */
} CMOTH_MEM_NODE;

typedef struct CMOTH_MEM_TABLE {
    int64_t cmoth_memt_size;      /* block size of the class; -1 for class 13 */
    int cmoth_memt_capacity;      /* entries of each vector */
    int cmoth_memt_count;         /* blocks left in the ready vector */
    void **cmoth_memt_ready;      /* handed out from index count-1 down */
    void **cmoth_memt_refill;     /* filled by the REFILL thread; empty when [0] is NULL */
    unsigned char cmoth_memt_need_refill;
    int cmoth_memt_mutex_init;
    pthread_mutex_t *cmoth_memt_mutex;
    int cmoth_memt_cond_init;
    pthread_cond_t cmoth_memt_cond;
    int cmoth_memt_nreturned;     /* entries in the return vector */
    void **cmoth_memt_returned;   /* blocks released by the owning thread */
    CMOTH_MEM_NODE *cmoth_memt_full_head; /* full return vectors, newest first */
    CMOTH_MEM_NODE *cmoth_memt_full_tail;
    CMOTH_MEM_NODE *cmoth_memt_spare_nodes;
} CMOTH_MEM_TABLE;

/* Block size and vector capacity of each class. */
extern const int64_t cmoth_mem_alloc_size_list[CMOTH_N_MEMTYPES];
extern const int cmoth_mem_table_size_list[CMOTH_N_MEMTYPES];

/* ---- The environment block of a thread ---- */

/* The thread copy of the assumptions in force: the copy, and a snapshot of
** the record it was made from. The snapshot is kept as raw bytes, since the
** assumptions record belongs to the cash-flow run interface. */
typedef struct CMOTH_CFASSUM_HOLDER {
    CFASSUM *cmoth_cfah_cfassump;
    void *cmoth_cfah_snapshotp;
    int64_t cmoth_cfah_snapshot_size;
    CFASSUM *cmoth_cfah_sidep; /* the thread's saved host-owned pointers (cmo_update_cfassum_ptrs) */
} CMOTH_CFASSUM_HOLDER;

typedef struct CMOTH_ENV {
    THLOCK cmoth_env_thlock;          /* count 1 while the block belongs to a thread */
    unsigned char cmoth_env_mode;     /* cmoth_ctrl_active the block was set up for */
    CMOENV *cmoth_env_cmoenvp;        /* the thread's own environment copy */
    CMOERR *cmoth_env_cmoerrp;        /* the thread's own error block */
    CMOTH_CFASSUM_HOLDER *cmoth_env_cfassump; /* the attached deal's holder */
    MB *cmoth_env_pool_mbp;
    MB *cmoth_env_shifted_pool_mbp;
    MB *cmoth_env_util_mbp;
    MB **cmoth_env_stltsf_pool_mbps;  /* four student-loan TSF records, or NULL */
    CMOTH_MEM_TABLE *cmoth_env_mem[CMOTH_N_MEMTYPES];
    unsigned char cmoth_env_mem_need_refill;
} CMOTH_ENV;

/* A started worker still to be joined. */
typedef struct CMOTH_THREADT {
    struct CMOTH_THREADT *cmoth_threadt_next;
    pthread_t cmoth_threadt_tid;
} CMOTH_THREADT;

/* A registered child parse. */
typedef struct CMOTH_CHPARS {
    struct CMOTH_CHPARS *cmoth_chpars_next;
    CMOTH_ENV *cmoth_chpars_envp;     /* the block handed to the worker */
    char *cmoth_chpars_name;          /* the child deal's name */
    CMO *cmoth_chpars_cmop;           /* the child being parsed; none once finished */
    CMO *cmoth_chpars_failed_cmop;    /* left by a failed parse, freed by the final wait */
    CMO *cmoth_chpars_parent_cmop;
    DEALREF *cmoth_chpars_dealrefp;
} CMOTH_CHPARS;

/* A child cash-flow run waiting for an environment block. */
typedef struct CMOTH_CHILDCF {
    struct CMOTH_CHILDCF *cmoth_childcf_next;
    POOL_INFO *cmoth_childcf_pip;
    CMO *cmoth_childcf_cmop;
} CMOTH_CHILDCF;

/* ---- The thread control block of a deal tree ---- */

typedef struct CMOTH_CTRL {
    int cmoth_max_threads[4];         /* [0] blocks, [1] parsing, [2] cash-flow run, [3] pool workers */
    CMOTH_ENV **cmoth_envs;           /* [0] entries */
    pthread_key_t cmoth_key_top_cmop;
    pthread_key_t cmoth_key_envp;
    int cmoth_keys_made;              /* keys created so far (0 to 2) */
    pthread_mutex_t *cmoth_env_mutex;
    int cmoth_env_cond_init;
    pthread_cond_t cmoth_env_cond;
    int cmoth_recursion_nslots_in_use;
    pthread_mutex_t *cmoth_recursion_mutex;
    int cmoth_recursion_cond_init;
    pthread_cond_t cmoth_recursion_cond;
    pthread_mutex_t *cmoth_childcf_mutex;
    CMOTH_CHILDCF *cmoth_childcf_head;
    CMOTH_CHILDCF *cmoth_childcf_tail;
    CMOTH_CHILDCF *cmoth_childcf_free;
    THLOCK cmoth_hook_thlock;
    pthread_mutex_t *cmoth_parent_pips_mutex;
    unsigned char cmoth_errdie_raised; /* atomic flag: some thread failed */
    unsigned char cmoth_auto_limits;
    unsigned char cmoth_poolscf_prepared;
    int cmoth_err_state;              /* first failure: 0 none, 1 parse, 2 run time */
    char *cmoth_err_msg;              /* the first failure's message (cmoth_err_text) */
    pthread_t cmoth_refill_tid;
    CMO *cmoth_refill_cmop;
    unsigned char cmoth_refill_running; /* atomic flag */
    unsigned char cmoth_refill_needed;  /* atomic flag */
    pthread_mutex_t *cmoth_refill_mutex;
    int cmoth_refill_cond_init;
    pthread_cond_t cmoth_refill_cond;
    CMOTH_MEM_NODE *cmoth_mem_returned[CMOTH_N_MEMTYPES];
    CMOTH_MEM_NODE *cmoth_mem_spare_nodes[CMOTH_N_MEMTYPES];
    NORVASYS_MEMHOOK cmoth_memhook;
    unsigned char cmoth_ctrl_active;
    CMOTH_THREADT *cmoth_threads;
    pthread_mutex_t *cmoth_threads_mutex;
    CMOTH_CHPARS *cmoth_chpars_pending;
    CMOTH_CHPARS *cmoth_chpars_done;
    CMOTH_CHPARS *cmoth_chpars_free;
    THLOCK cmoth_chpars_thlock;
    THLOCK cmoth_tree_thlock;
    pthread_mutex_t *cmoth_rump_mutex;
    pthread_mutex_t *cmoth_vects_mutex;
    pthread_mutex_t *cmoth_env_count_mutex;
    pthread_mutex_t *cmoth_forex_mutex;
    pthread_mutex_t *cmoth_bdcenter_mutex;
    pthread_mutex_t *cmoth_comb_bdp_mutex;
    pthread_mutex_t *cmoth_index_mutex;
    pthread_mutex_t *cmoth_trtypes_mutex;
    pthread_mutex_t *cmoth_rate_curve_mutex;
    pthread_mutex_t *cmoth_standardize_mutex;
    pthread_mutex_t *cmoth_assetinf_mutex;
    pthread_mutex_t *cmoth_maplegnd_mutex;
    pthread_mutex_t *cmoth_abssumid_mutex;
    pthread_mutex_t *cmoth_footnote_mutex;
    pthread_mutex_t *cmoth_qwords_mutex;
    pthread_mutex_t *cmoth_rating_mutex;
    pthread_mutex_t *cmoth_recursive_block_mutex;
    char cmoth_err_text[CMOERR_MSGBUF_SIZE]; /* the first failure's text, kept here */
    int cmoth_poolscf_nworkers;       /* pool workers of the deal's last collateral run; 0: the calling thread ran every pool */
    int64_t cmoth_poolscf_nworker_pools; /* pools of that run projected on the workers */
    void *cmoth_pmt2pmt_runp;         /* the pool workers of a payment-to-payment run between its periods, or NULL */
} CMOTH_CTRL;

/* The atomic flags of the control block and the environment blocks. */
static inline unsigned char cmoth_flag(const unsigned char *flagp) { return __atomic_load_n(flagp, __ATOMIC_ACQUIRE); }
static inline void cmoth_set_flag(unsigned char *flagp, unsigned char v) { __atomic_store_n(flagp, v, __ATOMIC_RELEASE); }

/* ---- Threaded mode ---- */

/* Non-zero while the deal's control block is active (cmoth_ctrl_active);
** 0 for a deal without a control block. The inline test every call site
** makes before it calls a getter. */
static inline int cm_thread_on(const CMO *cmop)
{
    const CMOTH_CTRL *ctrlp = cmop ? cmop->cmo_thread_ctrlp : nullptr;
    return ctrlp ? ctrlp->cmoth_ctrl_active : 0;
}
int cm_thread_ctrl_active(CMO *cmop);

/* The deal tree's host-callback thread lock (cmoth_hook_thlock). */
THLOCK *cm_thread_hook_thlock(CMO *cmop);

/* ---- The getters ---- */
/* Called only when cm_thread_on(deal); a thread without an environment
** block gets the deal's own member. */

CMOERR *cm_thread_get_cmoerrp(CMO *cmop);
CMOENV *cm_thread_get_cmoenvp(CMO *cmop);
MB *cm_thread_get_pool_mbp(CMO *cmop);
MB *cm_thread_get_util_mbp(CMO *cmop);
CMOTH_CFASSUM_HOLDER *cm_thread_get_cmoth_cfassump(CMO *cmop);
CFASSUM *cm_thread_get_cfassump(CMO *cmop);
CMO *cm_thread_get_thread_top_cmop(CMO *cmop);
CMO *cm_thread_get_matriarch_cmop(CMO *cmop);
MB *cm_thread_set_pool_mbp(CMO *cmop, MB *mbp);

/* The environment block attached to the calling thread, or NULL. */
CMOTH_ENV *cm_thread_get_cmoth_envp(CMO *cmop);

/* Takes a THLOCK (1 taken, 0 busy without waiting); a failing take raises
** "THREAD_GET_THLOCK failed" without a deal. */
int cm_thread_get_thlock(THLOCK *lockp, int wait, pthread_t owner);

/* Takes a deal's cmo_thlock (waiting) from code that may run inside a host
** callback: the callback's frame holds the hook lock, and a deal's lock is
** never awaited under it (order 1 before order 4 above). A thread that holds
** the hook lock lets it go while it waits and takes it again, as often as it
** held it, once it has the deal's lock; a deal lock the thread owns already
** is re-entered without letting anything go. The caller releases the deal's
** lock (NORVA_RELEASE_THLOCK_QA) as usual. */
void cm_thread_get_deal_thlock(CMO *cmop, THLOCK *deal_lockp);

/* Copies the assumptions in force again into the calling thread's copy. */
void cm_threads_update_cmoth_cfassum_activep(CMO *cmop);

/* ---- Life cycle of the control block and the thread fields ---- */

/* Makes the control block from the four raw limits of altu_v_max_threads. */
void cm_thread_init_cmoth_ctrlp(CMO *cmop, const int raw_limits[4]);
/* Normalises four raw limits into limits; returns cmoth_auto_limits. */
int cm_thread_normalise_limits(const int raw_limits[4], int limits[4]);
void cm_init_cmop_with_thread(CMO *cmop);
void cm_free_cmop_with_thread(CMO *cmop);
void cm_thread_free_cmoth_ctrlp(CMO *cmop);

/* Threaded parsing: 1 when it started, else 0; and its end. */
int cmo_thread_qelm_deal_init(CMO *cmop);
void cmo_thread_qelm_deal_fini(CMO *cmop);

/* ---- Environment blocks ---- */

CMOTH_ENV *cmo_thread_get_envp(CMO *cmop, CMOTH_CTRL *ctrlp, int wait);
void cm_thread_init_cmoth_envp(CMO *cmop, CMOTH_CTRL *ctrlp, CMOTH_ENV *envp);
void cm_thread_disconnect_cmoth_envp(CMO *cmop, CMOTH_ENV *envp);
void cm_thread_connect_cmoth_envp(CMO *cmop, CMOTH_ENV *envp, int keep);
void cm_thread_free_v_stltsf_pool_mbps(CMO *cmop, CMOTH_ENV *envp);
void cm_thread_realloc_pool_mbp_etc(CMO *cmop);
void cm_thread_realloc_addlvects_for_env_pool_mbp(CMO *cmop);

/* Releases a block's lock and wakes a thread waiting for a block. */
void cm_thread_release_cmoth_envp(CMO *cmop, CMOTH_ENV *envp);

/* ---- Per-thread memory and the REFILL thread ---- */

void *cmo_sys_thalloc(void *ctx, void *oldp, int64_t old_size, int64_t new_size, int zero);
int cm_thread_allocsize_to_memtype(CMO *cmop, int64_t size);
void cm_thread_set_ctrl_env_mem_need_refill(CMO *cmop, CMOTH_CTRL *ctrlp);
void cm_thread_start_refill_thread(CMO *cmop, CMOTH_CTRL *ctrlp);
void *cm_thread_refill_main(void *refill_cmop);
void cm_thread_refill_loop(CMO *refill_cmop, CMOTH_CTRL *ctrlp);
void cm_thread_refill_all_env_memp(CMO *cmop, CMOTH_CTRL *ctrlp);
void cm_thread_refill_free_env_memp(CMO *cmop, CMOTH_CTRL *ctrlp, int memtype, int keep);
void cm_thread_refill_free_all_env_memp(CMO *cmop, CMOTH_CTRL *ctrlp, int final);
void cm_thread_free_mem_table(CMO *cmop, void **vect, int n);
void cm_thread_free_mem_table_list(CMO *cmop, CMOTH_MEM_NODE **headp, int n);

/* ---- Thread creation, first failure, joining ---- */

/* The kinds of workers, by the name in their creation-failure message. */
enum { CMOTH_KIND_PARS_CHILD = 0, CMOTH_KIND_RUN_CHILD_CF = 1, CMOTH_KIND_RUN_POOLS_CF = 2 };

void cm_thread_add_threadt(CMO *cmop, pthread_t tid);
void cm_thread_wait_delete_all_threads(CMO *cmop);
void cm_thread_raise_errdie(CMO *cmop);
void cm_thread_set_cmoth_ctrl_errmsg(CMO *cmop, int state);
int cm_thread_get_cmoth_ctrl_errmsg(CMO *cmop);
/* After a wait for workers: when some worker failed, raises the first
** failure in the calling thread with its jump value. */
void cm_thread_reraise_first_failure(CMO *cmop);
void cm_thread_release_pending_chpars(CMO *cmop);
void cm_thread_get_traverse_recursion_slots(CMO *cmop, CMOENV *copyp, int n);
void cm_thread_release_traverse_recursion_slots(CMO *cmop, CMOENV *copyp);
int cm_thread_deal_in_recursive_block(CMO *cmop, CMO *other_cmop);

/* ---- Locked loaders of the shared environment ---- */

/* Part codes of a CMOENV. */
enum {
    CMOTH_PART_ALL = 0,
    CMOTH_PART_BDCENTER = 1,
    CMOTH_PART_CURRENCY = 2,
    CMOTH_PART_FOREX = 3,
    CMOTH_PART_COMB_BDP = 4,
    CMOTH_PART_INDEX = 5,
    CMOTH_PART_TRTYPES = 6,
    CMOTH_PART_RATE_CURVE = 7,
    CMOTH_PART_STANDARDIZE = 8,
    CMOTH_PART_ASSETINF = 9,
    CMOTH_PART_QWORDS = 10,
    CMOTH_PART_RATING = 11,
    CMOTH_PART_MAPLEGND = 12,
    CMOTH_PART_ABSSUMID = 13,
    CMOTH_PART_FOOTNOTE = 14
};

void cm_thread_update_cmoth_env_cmoenv(CMO *cmop, CMOENV *copyp, CMOENV *srcp, int part, int lock_held);
const char *cm_thread_val2str(CMO *cmop, double code);
double cm_thread_str2val(CMO *cmop, const char *text);

int cm_thread_load_rating_agency_idl_info(CMOENV *copyp, CMO *cmop);
int cm_thread_load_footnote_idl(CMOENV *copyp, CMO *cmop, int flag);
int cm_thread_load_abssumid_idl(CMOENV *copyp, CMO *cmop, int flag);
int cm_thread_load_maplegnd_idl(CMOENV *copyp, CMO *cmop);
int cm_thread_load_assetinf_idl(CMOENV *copyp, CMO *cmop, int flag);
int cm_thread_find_standardize_typename(CMOENV *copyp, CMO *cmop, const char *name, int add);
int cm_thread_find_addl_rating_copname(CMOENV *copyp, CMO *cmop, const char *name, int add);
int cm_thread_pars_setup_rate_curve(CMOENV *copyp, CMO *cmop, const char *curve_name);
int cm_thread_load_trtypes_idl(CMOENV *copyp, CMO *cmop);
int cm_thread_pars_indexes_idl_file(CMOENV *copyp, CMO *cmop);
int cm_thread_index_define_with_misc(CMOENV *copyp, CMO *cmop, int number, const char *name);
int cm_thread_add_index_to_env(CMOENV *copyp, CMO *cmop, const char *name, const char *fullname, CMO_INDEXREC *rowp);
/* Business centres and combined business-day rules, made in the shared
** environment under its lock for a worker's copy. */
struct BDCENTER *cm_thread_setup_bdcenter(CMOENV *copyp, CMO *cmop, const char *name, int mode);
int cm_thread_addto_env_v_comb_bdp(CMOENV *copyp, CMO *cmop, struct BUSINESSDAY *bdp);
struct BDCENTER *cm_thread_define_bd_center(CMOENV *copyp, CMO *cmop, const char *name, struct BDCENTER *const *comps);

/* ---- A thlock held for a scope ---- */

/* Takes the lock for the calling thread when take is set and gives it back
** with the release checks on release(); left by a raise, it gives the lock
** back only when this thread still holds it, so the checks cannot raise
** again while the raise unwinds. */
class HeldThlock {
public:
    HeldThlock(CMO *cmop, THLOCK *lockp, bool take) : cmop_(cmop), lockp_(take ? lockp : nullptr)
    {
        if (lockp_) cm_thread_get_thlock(lockp_, 1, pthread_self());
    }
    void release()
    {
        if (!lockp_) return;
        THLOCK *lockp = lockp_;
        lockp_ = nullptr;
        NORVA_RELEASE_THLOCK_QA(cmop_, lockp);
    }
    ~HeldThlock()
    {
        if (lockp_ && norva_thlock_count(lockp_) > 0 && norva_thlock_owner(lockp_) == pthread_self())
            NORVA_RELEASE_THLOCK_QA(cmop_, lockp_);
    }
    HeldThlock(const HeldThlock &) = delete;
    HeldThlock &operator=(const HeldThlock &) = delete;

private:
    CMO *cmop_;
    THLOCK *lockp_;
};

#endif
